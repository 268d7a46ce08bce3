#include "python/run.h"
#include "core/result.h"
#include "platform/trash.h"
#include "files/own.h"
