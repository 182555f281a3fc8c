// A test seam for the end-to-end tests and the demo: with KL_UPGRADER_TRACE set
// in the environment, the program writes what its screen and its message boxes
// show to standard error, one JSON line per change. A normal run never sets it
// and writes nothing.
#pragma once

// Call on the message thread once JUCE runs; does nothing unless asked.
void startScreenTraceIfAsked();
