// The diagnostics channel for files that include <windows.h>, whose
// ReportEvent macro (the event log's) would otherwise rename
// ostrel::ReportEvent in its declaration and at every use. Include this
// after the Windows headers.
#pragma once

#include <windows.h>

#ifdef ReportEvent
#undef ReportEvent
#endif

#include "common/diagnostics.h"
