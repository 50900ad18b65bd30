// The reads of the file list, run on a worker (FilerReader.cpp).
#pragma once

#include <functional>

#include "FilerImpl.h"

namespace TavixCanvas {

// Reads the folder in batches, each sorted and handed to `batch` with the
// places of its rows among all the rows handed before; past the rows shown
// while reading, the rest come in one swap at the end.
FilerListing ReadListingInBatches(const TavixCanvasFilerWidget::Impl::ListingRequest& request,
                                  const std::function<bool()>& cancelled,
                                  const TavixCanvasFilerWidget::Impl::ListingBatch& batch);
// Reads a folder or a file list's paths whole, sorted when the request says so.
FilerListing ReadListing(const TavixCanvasFilerWidget::Impl::ListingRequest& request,
                         const std::function<bool()>& cancelled);

} // namespace TavixCanvas
