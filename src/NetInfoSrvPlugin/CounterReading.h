#pragma once
#include "MyFunction.h"
#include "netinfo/SnapShot.h"

// How many bits of a counter the system hands over: the low 32 bits of an interface row, or
// the full 64-bit counter (64-bit rows, dial-up connection statistics).
enum class CounterWidth { Bits32, Bits64 };

// One counter of the system as read at a beat: an interface row or a dial-up connection of a
// selected device, before samples of one kind are added together.
struct CounterReading {
    SnapShot sample;  // devType, texts, cumulative counters and clkSample, as in a sample
    WString source;   // which counter it is: the row's description and address, or the connection's name
    CounterWidth width = CounterWidth::Bits32;
};
