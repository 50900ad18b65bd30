// TavixNet: the public interface of the networking library. The header-inline
// IMAP and JMAP helpers have their own includes (TavixNetImap.h,
// TavixNetJmap.h), and what plug-ins use beyond this is in TavixNetPluginKit.h.
#pragma once

#include "TavixNetCore.h"
#include "TavixNetHttp.h"
#include "TavixNetAsync.h"
#include "TavixNetSession.h"
#include "TavixNetSse.h"
#include "TavixNetMime.h"
#include "TavixNetOAuth2.h"
#include "TavixNetSocket.h"
#include "TavixNetDns.h"
#include "TavixNetMailRecords.h"
#include "TavixNetPlugin.h"
#include "TavixNetPluginMail.h"
#include "TavixNetPluginProtocols.h"
#include "TavixNetUrl.h"
#include "TavixNetFtp.h"
#include "TavixNetWebSocket.h"
