#pragma once

// The entry point every benchmark shares: the allocator set up as the programs set it, a Qt application on
// the offscreen platform (image plugins and fonts need one; widgets too, for the window benchmarks), then
// Google Benchmark with its usual flags.

#include <benchmark/benchmark.h>

#include <QApplication>

#include "core/allocation.h"

inline int run_benchmarks(int argc, char** argv) {
    pellory::keep_large_blocks();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
