// Settings of the SIUS Rank import dialog.

// Microsoft's download page of the Access Database Engine 2016 redistributable, which reads ".srk" files.
export const ACCESS_ENGINE_DOWNLOAD_URL = 'https://www.microsoft.com/en-us/download/details.aspx?id=54920'
