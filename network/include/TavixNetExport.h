// Marks the public interface of libtavixnet. The library is built with hidden
// visibility, so only what carries TAVIXNET_API is exported.
#pragma once

#define TAVIXNET_API __attribute__((visibility("default")))
