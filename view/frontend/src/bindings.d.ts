// placeholder until generated
export interface Go { [pkg: string]: any }
