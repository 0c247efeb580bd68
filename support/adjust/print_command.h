/* The print command ("lpr -P" and the printer's alias) that maintenance
 * streams and pattern files go through. The command is one text; it is
 * split at blanks into a program and its arguments and started without a
 * shell, so no character of an argument can start another command. */
#ifndef VEXA_PRINT_COMMAND_H
#define VEXA_PRINT_COMMAND_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "lpr -P " and `alias` into `dst` (`size` bytes): 0, or -1 when
 * the alias is empty, begins with "-", holds a blank or a control
 * character (it would not stay one argument), or does not fit. */
int print_command_for_alias(const char* alias, char* dst, int size);

/* Starts `command` with `file` (when not null) added as its last argument,
 * writes the `count` bytes at `bytes` (when not null) into its standard
 * input, closes it and waits for it. The result is the wait status (0 when
 * the program ran and ended with status 0; an exit status of 127 when it
 * could not be started), or -1 when no process could be made. A program
 * that stops reading early does not end the caller. */
int print_command_run(const char* command, const void* bytes, int count, const char* file);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_PRINT_COMMAND_H */
