// PLACEHOLDER: the log file lands here.
#include "app/main_dlg.h"
#include "app/save_log.h"
void MakeLogFileName(char16_t* name, std::size_t) { name[0] = 0; }
int SaveLog(const char16_t*, const char16_t*) { return -1; }
