// The local file of a download, shared by HTTP and FTP: a temporary file beside
// the target renamed over it on success, with the exceptions a download needs.
#include "core/Internal.h"

namespace tavixnet_internal {

bool OpenDownloadFile(const std::string& localPath, TavixCanvas::AtomicFileWriter& writer)
{
    TavixCanvas::AtomicFileOptions options;
    // A new file gets what any program's new file gets: 0666 less the umask.
    options.newFileMode = 0666;
    // A replaced file keeps its permission bits; a device node or a named pipe is
    // written in place, never replaced by a regular file.
    options.keepExistingMode = true;
    options.writeSpecialInPlace = true;
    // A writable file in a folder that is not writable is still a writable file.
    options.inPlaceWhenFolderReadOnly = true;
    return writer.Open(localPath, options);
}

bool FinishDownloadFile(TavixCanvas::AtomicFileWriter& writer, bool transferOk)
{
    if (!transferOk) {
        writer.Abort();
        return false;
    }
    return writer.Commit();
}

} // namespace tavixnet_internal
