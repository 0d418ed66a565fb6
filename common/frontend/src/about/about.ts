// The part of every program's App that the About panel asks: the build, the computer it runs on, the
// open-source notices and the check for a newer release.
export interface ComputerInfo {
  os: string
  hostName: string
  cpu: string
}

export interface AboutApp {
  GetVersion(): Promise<string>
  GetComputerInfo(): Promise<ComputerInfo>
  GetLicenseJson(): Promise<string>
  CheckLatestVersion(ask: boolean): Promise<void>
}

export interface LicenseNotice {
  Name: string
  URL: string
  Content: string
}

// The notices as the program lists them; anything but a list of them reads as none.
export function parseNotices(json: string): LicenseNotice[] {
  try {
    const parsed: unknown = JSON.parse(json || '[]')
    return Array.isArray(parsed) ? (parsed as LicenseNotice[]) : []
  } catch {
    return []
  }
}
