// Prints, for every HDU of a FITS file, the text CFITSIO reads for a
// keyword with the long-string convention (fits_read_key_longstr), one line
// each, "<missing>" where the HDU has no such keyword. The black-box tests
// compare it with what astropy reads from the same files.
//
// usage: zynFitsLongStr FILE KEYWORD
#include <fitsio.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE KEYWORD\n", argv[0]);
    return 2;
  }
  fitsfile* fits = nullptr;
  int status = 0;
  if (fits_open_file(&fits, argv[1], READONLY, &status) != 0) {
    std::fprintf(stderr, "cannot open %s - CFITSIO status %d\n", argv[1], status);
    return 1;
  }
  int hdus = 0;
  fits_get_num_hdus(fits, &hdus, &status);
  for (int hdu = 1; hdu <= hdus && status == 0; ++hdu) {
    int type = 0;
    fits_movabs_hdu(fits, hdu, &type, &status);
    char* text = nullptr;
    int keyStatus = 0;
    fits_read_key_longstr(fits, argv[2], &text, nullptr, &keyStatus);
    std::printf("%s\n", keyStatus == 0 && text != nullptr ? text : "<missing>");
    if (text != nullptr) fits_free_memory(text, &keyStatus);
  }
  int ignored = 0;
  fits_close_file(fits, &ignored);
  if (status != 0) {
    std::fprintf(stderr, "cannot read %s - CFITSIO status %d\n", argv[1], status);
    return 1;
  }
  return 0;
}
