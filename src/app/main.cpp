#include "app/startup.h"
#include "core/allocation.h"

int main(int argc, char** argv) {
    pellory::keep_large_blocks();
    return pellory::run_application(argc, argv);
}
