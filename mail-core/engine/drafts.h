// Drafts and the outbox (declared in engine/api/drafts.h).
#pragma once

#include "engine/api/drafts.h"
