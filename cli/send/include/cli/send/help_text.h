#pragma once

#include "cli/common/program.h"

namespace cli {

// magicpacket-send's name, which every message of the program starts with, and its --help
// text.
extern const Program kSendProgram;

}  // namespace cli
