// The message list of a mailbox view (declared in engine/api/messages.h).
#pragma once

#include "engine/api/messages.h"
