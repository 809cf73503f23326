local c = 0
for i = 1, 3000000 do
  if i % 7 == 3 then
    c = c + 1
  end
  if i % 20000 == 0 then
  end
end
print(c)
