/*
 * The plain interface of the scanner command interpreter librulak2W.so.2,
 * as a scanner front-end loads it: the front-end writes escape commands
 * and their parameters with int_write and reads replies and image blocks
 * with int_read, as if the library were the scanner; the library talks to
 * the device through the two callbacks given to int_init.
 *
 * int_init, int_write, int_read and int_fini return 1 for success and 0
 * for failure; function_s_0 returns 0 and function_s_1 the bytes per pixel.
 * No call throws.
 */
#ifndef VRK_SCANNER_INTERP_RULAK2W_H
#define VRK_SCANNER_INTERP_RULAK2W_H

#ifdef __cplusplus
extern "C" {
#endif

/* A front-end callback: the write callback sends len bytes, the read
 * callback delivers exactly len bytes; each returns non-zero on success
 * and 0 when the transfer failed. */
typedef int (*IoCallback)(void* buf, unsigned len);

int int_init(int param, IoCallback read, IoCallback write);
int int_write(unsigned char* buf, unsigned len);
int int_read(unsigned char* buf, unsigned len);
int int_fini(void);
int function_s_0(int, int, int, int, double* coef);
int function_s_1(unsigned char* src, unsigned char* dst, int count, int colour, double* coef);
void int_power_saving_mode(void);

/* The same, as pointers a front-end resolves with dlsym. */
typedef int (*int_init_fn)(int, IoCallback, IoCallback);
typedef int (*int_write_fn)(unsigned char*, unsigned);
typedef int (*int_read_fn)(unsigned char*, unsigned);
typedef int (*int_fini_fn)(void);
typedef int (*function_s_0_fn)(int, int, int, int, double*);
typedef int (*function_s_1_fn)(unsigned char*, unsigned char*, int, int, double*);
typedef void (*int_power_saving_mode_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* VRK_SCANNER_INTERP_RULAK2W_H */
