local x, y, dx, dy = {}, {}, {}, {}
for i = 0, 999 do
  x[i] = (i * 37) % 640
  y[i] = (i * 91) % 480
  dx[i] = 1 + i % 5
  dy[i] = 1 + i % 3
end
for f = 1, 25000 do
  for i = 0, 999 do
    x[i] = x[i] + dx[i]
    if x[i] < 0 or x[i] >= 640 then dx[i] = -dx[i] end
    y[i] = y[i] + dy[i]
    if y[i] < 0 or y[i] >= 480 then dy[i] = -dy[i] end
  end
end
local s = 0
for i = 0, 999 do s = s + x[i] + y[i] end
print(s)
