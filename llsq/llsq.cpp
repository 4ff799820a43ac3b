#include "llsq/llsq.h"

#include "mesfit/shared.h"
#include "recio/record.h"
#include "recio/runtime.h"

namespace mesfit {

void llsq() {
    ROUTINE("llsq");
    STMT;
    recio::write(recio::screen(), "('  MATRIX IS ZERO')");
}

}  // namespace mesfit
