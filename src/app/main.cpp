#include "app/startup.h"

int main(int argc, char** argv) {
    return pellory::run_application(argc, argv);
}
