#pragma once
#include "files/list_files.h"
