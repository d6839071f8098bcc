#pragma once
#include "ui/common/panel.h"
