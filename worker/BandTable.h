#pragma once
// The fixed table of the 13 frequency bands the device knows.
#include <string>

#include "worker/DevRecords.h"

// The table, row k holding BandId k.
const TBandInfo& BandTable();

// Caption of band Band; empty for a number outside 0..12.
std::string BandCaption(int Band);
