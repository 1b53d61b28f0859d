#pragma once

// The entry point every benchmark shares: the allocator set up as the programs set it, a Qt application on
// the offscreen platform (image plugins and fonts need one; widgets too, for the window benchmarks) whose
// message boxes are printed, then Google Benchmark with its usual flags.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <functional>
#include <memory>

#include "core/allocation.h"
#include "ui/prompts.h"

// A benchmark never waits for a click: message boxes are printed to standard error and questions answered yes.
class PrintedPrompts : public pellory::Prompts {
  public:
    void warning(QWidget*, const QString& title, const QString& text) override { print(title, text); }
    void information(QWidget*, const QString& title, const QString& text) override { print(title, text); }
    bool confirm(QWidget*, const QString& title, const QString& text, const QString&) override {
        print(title, text);
        return true;
    }
    QString existing_folder(QWidget*, const QString&, const QString&) override { return {}; }
    FileChoice open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }

  private:
    static void print(const QString& title, const QString& text) {
        std::fprintf(stderr, "[%s] %s\n", title.toUtf8().constData(), text.toUtf8().constData());
    }
};

// `before_exit` runs while the application still exists: benchmarks that keep windows between runs close them
// there.
inline int run_benchmarks(int argc, char** argv, const std::function<void()>& before_exit = {}) {
    pellory::keep_large_blocks();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    pellory::set_prompts(std::make_unique<PrintedPrompts>());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (before_exit) before_exit();
    return 0;
}
