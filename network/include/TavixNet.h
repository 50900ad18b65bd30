// TavixNet: the whole public interface of the networking library.
#pragma once

#include "TavixNetCore.h"
#include "TavixNetHttp.h"
#include "TavixNetSocket.h"
#include "TavixNetWebSocket.h"
