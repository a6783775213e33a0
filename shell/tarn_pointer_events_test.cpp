#include <gtest/gtest.h>

#include "host/pointer_events.h"

// The switch is on before any test (or the application delegate) runs.
TEST(TarnPointerEvents, TurnsOnTheHostsSwitchWhenLoaded) { EXPECT_TRUE(tarn::host::pointerEventsEnabled()); }
