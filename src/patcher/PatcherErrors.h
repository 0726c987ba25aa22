#pragma once

#include "bzip2/Bzip2Errors.h"
#include "common/Errors.h"

namespace bmr {

// Downloaded or produced content whose SHA-1 is not the expected one.
BMR_DEFINE_ERROR(HashMismatchException, TracedError);
// A patch that cannot be applied: a damaged or hostile BSDIFF40 header, control data
// pointing past a bound, a block that is not one complete bzip2 stream.
BMR_DEFINE_ERROR(PatchApplyError, FormatError);
// Writing on would leave the installation's volume with less than its reserve.
BMR_DEFINE_ERROR(DiskFullError, FileError);
// Every mirror has failed or none was listed: the file could not be brought up to date.
BMR_DEFINE_ERROR(NoMirrorLeftError, TracedError);
// Another patch run holds the installation and this one was told not to wait for it.
BMR_DEFINE_ERROR(InstallationBusyError, FileError);

}  // namespace bmr
