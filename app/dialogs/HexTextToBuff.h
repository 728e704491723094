#pragma once
// The data box of the data-exchange window: hexadecimal values separated
// by blanks. Only the blank (U+0020) separates, one blank each, so n blanks
// in a row yield n - 1 bytes 00; a tab is part of its value. Each value
// gives the low 8 bits of its HexToInt ("1FF" is FF; an empty one is 00).
#include <QString>
#include <cstdint>
#include <vector>

std::vector<uint8_t> HexTextToBuff(const QString& Text);
