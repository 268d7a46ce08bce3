#pragma once
#include "core/text.h"
#include "core/result.h"
