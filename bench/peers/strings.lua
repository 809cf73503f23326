local s = ""
for i = 1, 100000 do
  s = s .. string.char(65 + i % 26)
  if i % 20000 == 0 then
  end
end
print(#s .. " " .. s:sub(50000, 50004))
