#pragma once
// Lets the image control open JPEG slides (".jpg", ".jpeg", any case).
void RegisterJpegPictureFormat();
