local b = {}
for i = 0, 99 do
  b[i] = {x = i * 3, y = i * 5, dx = 1 + i % 3, dy = 2 - i % 5}
end
for t = 1, 2000 do
  for i = 0, 99 do
    local o = b[i]
    o.x = (o.x + o.dx) % 640
    o.y = (o.y + o.dy + 480) % 480
  end
end
local s = 0
for i = 0, 99 do s = s + b[i].x + b[i].y end
print(s)
