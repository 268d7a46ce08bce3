#include "main/dispatcher.h"
#include "windows/window_factory.h"
