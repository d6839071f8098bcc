#pragma once
#include "core/timing/clock.h"
#include <QWidget>
