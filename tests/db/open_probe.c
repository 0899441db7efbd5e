/* Opens one database through a native provider, as an application would, and reports what it
 * saw: "OPEN" or "NULL", then the last error and the engine's code, a line each. The log goes
 * to "probe.log" in the given directory. The native-provider tests run it as another user,
 * so that file permissions hold where the tests themselves run as root.
 *   open_probe PROVIDER DSN LOG_DIRECTORY
 * Exit 0 when the probe ran, 2 on bad arguments or a framework that does not start. */
#include <corbel/corbel.h>

#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: open_probe PROVIDER DSN LOG_DIRECTORY\n");
    return 2;
  }
  InitMutex();
  if (!InitLog() || !SetLogConfig("probe.log", argv[3], 0, NULL, 4) || !OpenLogFile()) {
    fprintf(stderr, "open_probe: cannot open the log in %s\n", argv[3]);
    return 2;
  }
  if (!InitDBProvider()) return 2;
  ConnParamsEntry *params = CreateConnParamsEntry("probe", 0, argv[2], "SYSDBA", NULL, 0, "probe",
                                                  0, NULL, argv[1], argv[1]);
  if (params == NULL) return 2;
  ConnectionHandle *connection = OpenDBConnection(params);
  printf("%s\n%s\n%ld\n", connection != NULL ? "OPEN" : "NULL", CorbelLastError(),
         CorbelLastNativeError());
  if (connection != NULL) CloseDBConnection(connection);
  FreeConnParamsEntry(params);
  DeInitDBProvider();
  CloseLogFile();
  return 0;
}
