// Resource numbers shared by tovr.rc and the code that loads them.
#pragma once

#define IDI_TOVR 1
