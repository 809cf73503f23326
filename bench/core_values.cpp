// Variable reads and writes at several call depths, value copies of texts and arrays, the memory of
// number and record arrays, queues drained with DEQUEUE and the equality of records sharing parts.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include "core/registry.h"
#include "core/value.h"

namespace {

using zv::core::ArrayRef;
using zv::core::BuiltinContext;
using zv::core::Object;
using zv::core::Value;
using zv::core::VariableRegistry;

struct NullContext : BuiltinContext {
  void raise_runtime_error(std::string_view, std::string_view, std::optional<std::string_view>) override {}
};

// A registry with the sixteen pseudo-variables, a few globals, and the calling thread `depth` scopes
// deep with a few locals in every scope.
std::shared_ptr<VariableRegistry> registry_at_depth(int depth) {
  auto reg = VariableRegistry::create();
  for (const char* n : {"PI", "E", "TRUE", "FALSE", "TIME$", "DATE$", "TIMER", "SCREENWIDTH", "SCREENHEIGHT"})
    reg->register_pseudo_variable(n, [] { return Value(1); });
  for (const char* n : {"RND", "INKEY$", "MOUSEX", "MOUSEY", "TYPING", "INSTATE$", "PURCHASE"})
    reg->register_context_pseudo_variable(n, [](BuiltinContext&) { return Value(1); });
  for (int g = 0; g < 20; ++g) reg->assign(std::string("GLOBAL").append(std::to_string(g)), Value(g));
  for (int d = 0; d < depth; ++d) {
    if (d > 0) reg->push_scope();
    reg->set_local(std::string("P").append(std::to_string(d)), Value(d));
    reg->set_local("Q", Value(d));
  }
  reg->set_local("LOCAL", Value(1));
  reg->set_local("I", Value(2));
  reg->set_local("J", Value(3));
  return reg;
}

void BM_ReadLocal(benchmark::State& state) {
  auto reg = registry_at_depth(static_cast<int>(state.range(0)));
  NullContext ctx;
  const std::string name = "LOCAL";
  for (auto _ : state) benchmark::DoNotOptimize(reg->get(name, ctx));
}

// A global read walks every scope of the caller's stack first.
void BM_ReadGlobal(benchmark::State& state) {
  auto reg = registry_at_depth(static_cast<int>(state.range(0)));
  NullContext ctx;
  const std::string name = "GLOBAL7";
  for (auto _ : state) benchmark::DoNotOptimize(reg->get(name, ctx));
}

void BM_AssignLocal(benchmark::State& state) {
  auto reg = registry_at_depth(static_cast<int>(state.range(0)));
  const std::string name = "LOCAL";
  std::int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(reg->assign(name, Value(++i)));
}

void BM_AssignGlobal(benchmark::State& state) {
  auto reg = registry_at_depth(static_cast<int>(state.range(0)));
  const std::string name = "GLOBAL7";
  std::int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(reg->assign(name, Value(++i)));
}

BENCHMARK(BM_ReadLocal)->Arg(1)->Arg(10)->Arg(50);
BENCHMARK(BM_ReadGlobal)->Arg(1)->Arg(10)->Arg(50);
BENCHMARK(BM_AssignLocal)->Arg(1)->Arg(10)->Arg(50);
BENCHMARK(BM_AssignGlobal)->Arg(1)->Arg(10)->Arg(50);

void BM_CopyString(benchmark::State& state) {
  Value text(std::string(static_cast<std::size_t>(state.range(0)), 'x'));
  for (auto _ : state) benchmark::DoNotOptimize(text.clone());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CopyString)->Arg(8)->Arg(64)->Arg(4096);

// Copying an array value copies the handle, whatever the array's size.
void BM_CopyArray(benchmark::State& state) {
  Value array(ArrayRef::new_filled({static_cast<std::uint64_t>(state.range(0))}, Value(1)).value());
  for (auto _ : state) benchmark::DoNotOptimize(array.clone());
}
BENCHMARK(BM_CopyArray)->Arg(10)->Arg(10000);

void BM_DeepCopyArray(benchmark::State& state) {
  Value array(ArrayRef::new_filled({static_cast<std::uint64_t>(state.range(0))}, Value("abc")).value());
  for (auto _ : state) benchmark::DoNotOptimize(array.deep_copy());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DeepCopyArray)->Arg(10)->Arg(10000);

// Heap bytes in use: the heap's blocks and the blocks mapped on their own.
std::size_t heap_in_use() {
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The memory an integer array really takes: heap bytes in use after DIM of `n` integers, per element,
// beside the size of one Value.
void BM_IntegerArrayMemory(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  double per_element = 0;
  for (auto _ : state) {
    const auto before = heap_in_use();
    auto array = ArrayRef::new_filled({n}, Value(std::int64_t{0}));
    const auto after = heap_in_use();
    benchmark::DoNotOptimize(array);
    per_element = static_cast<double>(after - before) / static_cast<double>(n);
  }
  state.counters["sizeof_Value"] = static_cast<double>(sizeof(Value));
  state.counters["bytes_per_element"] = per_element;
}
BENCHMARK(BM_IntegerArrayMemory)->Arg(2000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The memory one object of four number fields takes, all told (its cell, its fields and their names),
// as in an array of TYPE records whose fields a program has set.
void BM_ObjectMemory(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  double per_object = 0;
  for (auto _ : state) {
    const auto before = heap_in_use();
    std::vector<Value> objects;
    objects.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      Object o = Object::new_shared();
      for (const char* f : {"X", "Y", "DX", "DY"}) o.set_field(f, Value(std::int64_t(i)));
      objects.emplace_back(std::move(o));
    }
    const auto after = heap_in_use();
    benchmark::DoNotOptimize(objects);
    per_object = static_cast<double>(after - before - n * sizeof(Value)) / static_cast<double>(n);
  }
  state.counters["bytes_per_object"] = per_object;
}
BENCHMARK(BM_ObjectMemory)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// DIM of `n` records (a TYPE instance with no field stored yet): time, and heap bytes a record (beside
// core::kRecordBytes, what the README states).
void BM_RecordArray(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  double per_record = 0;
  for (auto _ : state) {
    const auto before = heap_in_use();
    auto array = ArrayRef::new_filled({n}, Value(Object::new_shared()));
    const auto after = heap_in_use();
    benchmark::DoNotOptimize(array);
    per_record = static_cast<double>(after - before) / static_cast<double>(n);
  }
  state.counters["bytes_per_record"] = per_record;
  state.counters["kRecordBytes"] = static_cast<double>(zv::core::kRecordBytes);
}
BENCHMARK(BM_RecordArray)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A queue of `n` elements made with PUSH and drained to the end with DEQUEUE (integers, or texts in the
// general form): each DEQUEUE takes amortised constant time.
void BM_QueueDrain(benchmark::State& state) {
  const auto n = static_cast<std::int64_t>(state.range(0));
  const bool texts = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    ArrayRef queue = ArrayRef::new_filled({0}, Value(std::int64_t{0})).value();
    for (std::int64_t i = 0; i < n; ++i) (void)queue.push(texts ? Value("item") : Value(i));
    state.ResumeTiming();
    while (auto v = queue.dequeue()) benchmark::DoNotOptimize(*v);
  }
}
BENCHMARK(BM_QueueDrain)
    ->ArgNames({"items", "texts"})
    ->Args({200000, 0})
    ->Args({400000, 0})
    ->Args({400000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The equality of two records built alike as chains `depth` deep, each level holding the next twice.
void BM_SharedChainEquality(benchmark::State& state) {
  auto chain = [depth = state.range(0)] {
    Value v(std::int64_t{1});
    for (std::int64_t i = 0; i < depth; ++i) {
      Object o = Object::new_shared();
      o.set_field("A", v);
      o.set_field("B", v);
      v = Value(o);
    }
    return v;
  };
  const Value a = chain(), b = chain();
  for (auto _ : state) benchmark::DoNotOptimize(a.equals(b));
}
BENCHMARK(BM_SharedChainEquality)->Arg(22)->Arg(40);

// Element reads and writes through the array's lock, as the interpreter does them: one index into a
// compact integer array, two into a compact grid, one into an array of texts (the general form).
void BM_ArrayRead(benchmark::State& state) {
  const int dims = static_cast<int>(state.range(0));
  const bool texts = state.range(1) != 0;
  const Value fill = texts ? Value("abc") : Value(std::int64_t{0});
  auto array = (dims == 1 ? ArrayRef::new_filled({1000}, fill) : ArrayRef::new_filled({40, 25}, fill)).value();
  std::uint64_t i = 0;
  for (auto _ : state) {
    i = (i + 7) % 1000;
    std::uint64_t idx[2] = {dims == 1 ? i : i / 25, i % 25};
    benchmark::DoNotOptimize(array.get(std::span<const std::uint64_t>(idx, static_cast<std::size_t>(dims))));
  }
}
BENCHMARK(BM_ArrayRead)->ArgNames({"dims", "texts"})->Args({1, 0})->Args({2, 0})->Args({1, 1});

void BM_ArrayWrite(benchmark::State& state) {
  const int dims = static_cast<int>(state.range(0));
  auto array = (dims == 1 ? ArrayRef::new_filled({1000}, Value(std::int64_t{0}))
                          : ArrayRef::new_filled({40, 25}, Value(std::int64_t{0})))
                   .value();
  std::uint64_t i = 0;
  for (auto _ : state) {
    i = (i + 7) % 1000;
    std::uint64_t idx[2] = {dims == 1 ? i : i / 25, i % 25};
    benchmark::DoNotOptimize(
        array.set(std::span<const std::uint64_t>(idx, static_cast<std::size_t>(dims)), Value(std::int64_t(i))));
  }
}
BENCHMARK(BM_ArrayWrite)->ArgNames({"dims"})->Arg(1)->Arg(2);

// Field reads by a name written in upper case (as assignments store it) or in mixed case (as a
// program's `obj.field` reads it).
void BM_ObjectFieldRead(benchmark::State& state) {
  Object o = Object::new_shared();
  for (const char* n : {"X", "Y", "SPEED", "NAME", "HEALTH", "SCORE"}) o.set_field(n, Value(1));
  const std::string name = state.range(0) ? "Health" : "HEALTH";
  for (auto _ : state) benchmark::DoNotOptimize(o.get_field(name));
}
BENCHMARK(BM_ObjectFieldRead)->ArgNames({"mixed_case"})->Arg(0)->Arg(1);

void BM_ObjectFieldWrite(benchmark::State& state) {
  Object o = Object::new_shared();
  for (const char* n : {"X", "Y", "SPEED", "NAME", "HEALTH", "SCORE"}) o.set_field(n, Value(1));
  std::int64_t i = 0;
  for (auto _ : state) o.set_field("SCORE", Value(++i));
}
BENCHMARK(BM_ObjectFieldWrite);

}  // namespace

BENCHMARK_MAIN();
