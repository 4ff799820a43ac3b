// The start of mesfit: the options, the run-time, then the main program of
// the build that finds this machine's floating-point faults.
#include "mesfit/mesfit.h"
#include "extras/options.h"
#include "runtime/runtime.h"

int main(int argc, char** argv) {
    if (const int status = extras::options::parse(argc, argv); status >= 0)
        return status;
    runtime::start_run();
    extras::options::prepare();
    mesfit::main_program();
}
