// Cost of the runtime's signalling primitives.
#include <benchmark/benchmark.h>

#include "runtime/channel.h"
#include "runtime/runtime.h"

using namespace mail_core::runtime;

// Each iteration runs one coroutine that queues 1000 integers before it receives the first, so the
// channel has to hold all of them; a send with its receive counts as one item.
static void BM_ChannelSendReceive(benchmark::State& state) {
    Runtime rt(1);
    UnboundedChannel<int> ch;
    for (auto _ : state) {
        rt.block_on([&]() -> awaitable<void> {
            for (int i = 0; i < 1000; ++i) ch.send(i);
            for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(co_await ch.receive());
        }());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ChannelSendReceive);
