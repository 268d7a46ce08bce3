#include "python/run.h"
#include "shell/shell.h"
