// The engine's events (engine/api/events.h), with the store records the engine's
// own code reads beside them.
#pragma once

#include "engine/api/events.h"
#include "store/accounts.h"
#include "store/outbox.h"
