local s, c = 0, 0
for i = 1, 80000000 do
  s = s + i * 2 - 1
  if i % 30000 == 0 then
    c = c + 1
  end
end
print(s % 1000003, c)
