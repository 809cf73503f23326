local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
local t = 0
for k = 1, 2400 do
  t = t + fib(20)
end
print(t)
