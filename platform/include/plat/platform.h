// The whole platform interface, for files that use several families.
#pragma once

#include "plat/codes.h"
#include "plat/db.h"
#include "plat/env.h"
#include "plat/item.h"
#include "plat/memory.h"
#include "plat/note.h"
#include "plat/task.h"
#include "plat/time.h"
#include "plat/types.h"
#include "plat/view.h"
