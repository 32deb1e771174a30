// The file layer whole, for a caller that uses most of it: the status and
// the seam (platform/), files, the write guard, the temporary folder and
// path algebra, each in a header of its own.
#pragma once

#include "conversion/file.h"
#include "conversion/file_guard.h"
#include "conversion/file_path.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "platform/long_path.h"
#include "platform/temp_folder.h"
