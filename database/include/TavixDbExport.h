// Marks the public interface of libtavixdb. The library is built with hidden
// visibility, so only what carries TAVIXDB_API is exported.
#pragma once

#define TAVIXDB_API __attribute__((visibility("default")))
