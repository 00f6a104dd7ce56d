#ifndef SLEEPMS_H
#define SLEEPMS_H

// Blocks the calling thread for the given number of milliseconds without
// processing any event, so nothing re-enters the workflow meanwhile. A count
// of 0 or less returns at once.
void sleepMs(int milliseconds);

#endif
