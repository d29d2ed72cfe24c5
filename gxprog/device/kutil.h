#pragma once
// Every free routine of the utility at once, for the few units not yet moved to the headers of
// their topics; new code includes the topic's header itself.
#include "uChecksums.h"
#include "uFileUtil.h"
#include "uLocalAddresses.h"
#include "uPing.h"
#include "uProcesses.h"
#include "uPropertyAccess.h"
#include "uTextUtil.h"
