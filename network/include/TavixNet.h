// TavixNet: the whole public interface of the networking library.
#pragma once

#include "TavixNetCore.h"
#include "TavixNetHttp.h"
#include "TavixNetMime.h"
#include "TavixNetOAuth2.h"
#include "TavixNetSocket.h"
#include "TavixNetDns.h"
#include "TavixNetMailRecords.h"
#include "TavixNetPlugin.h"
#include "TavixNetPluginMail.h"
#include "TavixNetPluginProtocols.h"
#include "TavixNetUrl.h"
#include "TavixNetImap.h"
#include "TavixNetJmap.h"
#include "TavixNetFtp.h"
#include "TavixNetWebSocket.h"
