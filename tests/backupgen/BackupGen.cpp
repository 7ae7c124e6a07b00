// Backup folder writer (see BackupGen.h).
#include "backupgen/BackupGen.h"
