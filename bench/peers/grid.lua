local g = {}
for i = 0, 399 do
  local row = {}
  for j = 0, 399 do row[j] = (i * j) % 10 end
  g[i] = row
end
local s = 0
for r = 1, 5 do
  for i = 0, 399 do
    local row = g[i]
    for j = 0, 399 do s = s + row[j] end
  end
end
print(s)
