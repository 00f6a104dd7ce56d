/*
 * Defines the one session object that every layer reads and moves.
 */
#include "device/SessionState.h"

SessionState session;
