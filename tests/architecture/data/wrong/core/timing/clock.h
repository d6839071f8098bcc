#pragma once
#include "paths.h"
#include <QWidget>
#include "ui/common/panel.h"
