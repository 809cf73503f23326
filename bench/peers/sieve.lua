local n = 2000000
local a = {}
for i = 0, n + 1 do a[i] = 0 end
local c = 0
local k = 0
for i = 2, n do
  if a[i] == 0 then
    c = c + 1
    for j = i * i, n, i do
      a[j] = 1
      k = k + 1
      if k == 20000 then
        k = 0
      end
    end
  end
end
print(c)
