/* Prints libgcrypt's SHA-256 speed in MiB/s over 256 MiB fed in 256 KiB blocks (the block
 * size of the download), and the CPU features that libgcrypt uses. */
#include <gcrypt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

int main(void) {
  if (!gcry_check_version(NULL)) return 1;
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  enum { block = 256 * 1024, blocks = 1024 };
  unsigned char* buf = malloc(block);
  if (!buf) return 1;
  memset(buf, 0x5a, block);
  gcry_md_hd_t hd;
  if (gcry_md_open(&hd, GCRY_MD_SHA256, 0)) return 1;
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  for (int i = 0; i < blocks; ++i) gcry_md_write(hd, buf, block);
  (void)gcry_md_read(hd, GCRY_MD_SHA256);
  clock_gettime(CLOCK_MONOTONIC, &b);
  gcry_md_close(hd);
  double s = (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) / 1e9;
  char* hw = gcry_get_config(0, "hwflist");
  printf("%.0f %s %s\n", (double)block * blocks / 1048576.0 / s, gcry_check_version(NULL),
         hw ? hw : "hwflist:unknown:");
  gcry_free(hw);
  free(buf);
  return 0;
}
