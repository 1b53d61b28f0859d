#pragma once

// The timed loop both pairing benchmarks share: each iteration pairs a fresh copy of `folder`; only
// auto_pair is timed, and the number of paired purchases of the last run is reported as "paired".

#include <benchmark/benchmark.h>

#include <vector>

#include "evidence/pairing.h"

inline void time_auto_pair(benchmark::State& state, const std::vector<pellory::Receipt>& folder) {
    int paired = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<pellory::Receipt> receipts = folder;
        state.ResumeTiming();
        pellory::auto_pair(receipts);
        state.PauseTiming();
        paired = 0;
        for (const pellory::Receipt& r : receipts)
            paired += r.pairing == pellory::Pairing::Paired ? 1 : 0;
        state.ResumeTiming();
    }
    state.counters["paired"] = paired;
}
