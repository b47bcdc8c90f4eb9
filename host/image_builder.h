// The image stage: turns the S-record file into the ROM image file, a raw file of image_size
// bytes in the working directory in which the byte at offset a is the byte for flash address a
// and every byte no record gives is 0xFF (erased flash).
#pragma once

#include <cstdio>
#include <string>

namespace vexlo {

// The S-record file's name, as typed.
extern std::string sfile_name;

// The ROM image file, open for update from the image stage until it is deleted, and held by
// this run for that whole time: a second run in the same directory cannot empty it or write
// its own image into it while this run's blocks are still being read from it. nullptr before
// the image stage and after the file has been deleted.
extern std::FILE* image_file;

// Prints "Making Image.\r", opens sfile_name, takes and holds the ROM image file, builds the
// image in it and closes the S-record file; the image file stays open and held. Returns only
// when the image is complete; on a failure it prints its text, deletes the image file (if this
// run holds it) and ends the run. Whatever stands under the image's name and is not the
// writer's own file (a symbolic link, anything but a regular file, a file with more than one
// link, the S-record file itself) is left as it is, with "Can't create ROM Image file.".
void build_image();

}  // namespace vexlo
