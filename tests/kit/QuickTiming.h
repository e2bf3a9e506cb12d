#pragma once

// The handler's waits for a unit in a test: the login after a restart and
// the restore after a firmware update wait less than a real unit needs. The
// boot-mode check's four looks wait longer than for a real unit: the
// emulator shares the test's process, and on a busy machine its thread may
// answer after all four short ones.
#include "Y5ProtocolHandler.h"

namespace testkit {

inline Y5Timing quickUnitTiming()
{
    Y5Timing timing;
    timing.bootPassWaitMs = 200;
    timing.authFirstSleepMs = 100;
    timing.authLongPollMs = 20;
    timing.authShortPollMs = 100;
    timing.restoreFactorySleepMs = 200;
    timing.restoreStepMs = 20;
    timing.restoreStepsPerPass = 10;
    timing.restorePasses = 10;
    timing.restoreBackSleepMs = 100;
    return timing;
}

} // namespace testkit
