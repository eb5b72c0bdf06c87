// The window names arriving boards off its own thread (see arrival_naming.cpp).
#pragma once

// Set once, before the main dialog opens, by a program with a real window.
// Off (the default), an arrival's board is named inside the arrival's
// handling, as the command line's headless dialog expects.
void SetArrivalNamingOffThread(bool offThread);
